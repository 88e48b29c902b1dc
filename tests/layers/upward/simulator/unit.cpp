// The simulator including the tool's protocol code.
#include "../unitlink/serialprotocol.h"
