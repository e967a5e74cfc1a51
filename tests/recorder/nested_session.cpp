// The session of play.h whose plug-in calls back from inside its observer calls, as a plug-in
// developer's own test: run with the recorder as CONDUVIA_MODULE it makes the recording that
// tests/recorder replays (natively and under wine). Prints what the plug-in saw; exits 1 when the
// session did not start or the module kept something.
#include <cstdio>

#include "play.h"

int main() {
    int status = 0;
    for (const std::string& line : recorder_tests::playNestedSession({})) {
        std::printf("%s\n", line.c_str());
        if (line.rfind("left: ", 0) == 0 || line.rfind("not ready", 0) == 0 || line == "no channel") status = 1;
    }
    return status;
}
