// The OS layer: every system call of the program goes through libs/platform.
namespace vesk::platform {}
