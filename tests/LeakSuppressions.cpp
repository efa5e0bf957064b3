// The OpenGL driver keeps one-time state that it never frees (its display and screen records), and
// which of it the leak checker sees depends on when the driver's threads last ran. Under the
// sanitizers every test binary excuses the driver's own modules, and nothing else.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL_mesa.so\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLX.so\n"
         "leak:_dri.so\n"
         "leak:libgallium\n";
}
