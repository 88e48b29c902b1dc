#include "readunit.h"
#include "pagecontract.h"
#include <QtCore/QString>
#include <sys/resource.h>
#include "ui_readunit.h"
