// One program file that includes LUMVO_PROBE_HEADER, built by headers_test.sh as the program's
// own code is built.
#include LUMVO_PROBE_HEADER
