// Turns the test redirections of the webhook and the trusted roots on, for the test
// programs built with it.
#include "dispatch/test_hooks.hpp"

#ifdef DOZ_DOZADA_TEST_HOOKS
extern "C" bool doz_dozada_test_hooks_enabled() {
    return true;
}
#endif
