// GLib's mutexes are futexes that ThreadSanitizer can't see, so every use of GIO that wakes its
// worker thread (the desktop-file monitors behind the registered-application lookup) reports
// races inside GLib itself. Those reports are silenced here; races in our own code still show.

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n";
}
#endif
