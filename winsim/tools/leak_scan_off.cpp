// Linked into the stand-in tools of a sanitizer build only. A kill-switch change alone starts a
// hundred of them, and the leak scan at each exit would take most of their time; the leaks that
// matter are the product's, whose programs keep the scan.

extern "C" int __lsan_is_turned_off() { return 1; }
