// A library including a test helper.
#include "../tests/support/recordingdialogs.h"
