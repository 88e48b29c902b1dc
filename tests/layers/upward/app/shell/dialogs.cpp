// The dialog seam reaching for the main window by name.
#include "lumora.h"
