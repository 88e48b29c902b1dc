// A serial-layer file including the main window's header by name.
#include "lumora.h"
