// The same header by a path that leaves the folder.
#include "../app/lumora.h"
