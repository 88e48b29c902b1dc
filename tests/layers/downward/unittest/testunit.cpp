// A name held both by a lower layer and by the simulator: the lower layer's is found.
#include "testunit.h"
#include "fault.h"
