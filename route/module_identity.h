#pragma once

#include <string>

// Which module this copy of the route core lives in. The route core is a static library
// linked into the main program and into the provider; each copy answers for its own module.
namespace vx {

// Full path of the module (executable or shared object) that holds this code.
std::string ModuleFile();
// Folder of that module, ending in '/'.
std::string ModuleFolder();

// Tests that cannot move their own executable pretend to be a module elsewhere; an empty
// path restores the real one.
void SetModuleFileForTesting(const std::string& path);

}  // namespace vx
