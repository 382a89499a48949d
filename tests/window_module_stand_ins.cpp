// Stand-ins for a broken install of SDL's window module, for
// window_module_test.sh: the library SDL2 would be (built, then never where
// the loader looks), a module that needs it, and a module without the entry.
#if defined(VULQA_STAND_IN_SDL)
extern "C" int vulqa_stand_in_sdl() { return 1; }
#elif defined(VULQA_STAND_IN_NEEDS_SDL)
extern "C" int vulqa_stand_in_sdl();
extern "C" int vulqa_stand_in_module() { return vulqa_stand_in_sdl(); }
#else
extern "C" int vulqa_stand_in_module() { return 0; }
#endif
