// A file in a subfolder of the programming layer reaching the test-unit layer.
#include "../../programming/nested/deep.h"
#include "../../unittest/testunit.h"
