// The main window may include every layer below it, by name or by path.
#include "lumora.h"
#include "modaldialogs.h"
#include "../unitlink/readunit.h"
#include "./shell/pagecontract.h"
#include "testunit.h"
