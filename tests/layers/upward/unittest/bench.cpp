// A library including the simulator.
#include "devicebench.h"
