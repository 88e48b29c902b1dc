#include "fault.h"
#include "../simulator/fault.h"
