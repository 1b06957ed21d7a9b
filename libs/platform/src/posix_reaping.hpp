#pragma once

#include <sys/types.h>

namespace vesk::platform {

// Leaves a thread to wait for child `pid`, which runs on after its starter
// stops watching it, so that it leaves no zombie behind. Without a thread to
// spare the ended child stays a zombie until this process ends.
void reap_later(pid_t pid);

}  // namespace vesk::platform
