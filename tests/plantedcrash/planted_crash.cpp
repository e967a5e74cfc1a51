// A test program that starts the module through the kit and then crashes on purpose, once it has
// said so. Its ctest entry must fail: under wine a crash must not end the program with status 0.
#include <cstdio>

#include <conduvia_kit/session_fixture.h>

int main() {
    conduvia_kit::Session session;
    if (!session.ready()) {
        std::printf("the session does not start: %s\n", session.error().c_str());
        return 0;  // a failure of another kind would let the planted check pass: say so, exit 0
    }
    std::printf("planted crash: writing through a null pointer\n");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
