// The registry's store (registry.cpp), for tests.
#pragma once

namespace plat::posix {

// Called by regSetValueEx of a value that changes its type, with the new
// file in place and the older ones not yet removed: the store as a reader
// may meet it then, and for good after a writer that died there. Null (the
// default) for none; tests set it to read in that window.
using RegistryTypeChangeWindow = void (*)(void *context);
void setRegistryTypeChangeWindow(RegistryTypeChangeWindow window, void *context);

} // namespace plat::posix
