#pragma once

namespace nivelux {

// Ends the process at once with `status`. Jobs still running are abandoned: the process does
// not run the destructors of static objects, which a running job may still be using.
[[noreturn]] void exit_abandoning_jobs(int status);

}  // namespace nivelux
