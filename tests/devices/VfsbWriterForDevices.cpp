// The container writer of the virtual file system's tests, built into this
// test program too: the known-devices list is read from a container here.
#include "vfs/VfsbWriter.cpp"
