// A shared object that is not a module: it exports a function, but no _ModuleEntryPoint.
extern "C" int NotAnEntry() {
  return 0;
}
