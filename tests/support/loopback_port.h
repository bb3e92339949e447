// A port on 127.0.0.1 that nothing listens on at the moment of the call.
#pragma once

namespace zyq::test {

// Binds port 0 on 127.0.0.1, reads the port the system chose and closes the
// socket again. Throws std::runtime_error when no port can be had.
int free_loopback_port();

}  // namespace zyq::test
