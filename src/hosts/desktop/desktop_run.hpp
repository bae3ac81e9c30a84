#pragma once

namespace qv::desktop {

// The program: builds the context, keeps one instance per user, opens the windows,
// runs the setup step and the event loop. Returns the exit code.
int run(int argc, char** argv);

}  // namespace qv::desktop
