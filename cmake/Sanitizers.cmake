# Sanitizer builds of the whole tree (program, libraries, tests):
#   OLVANE_SANITIZE_ADDRESS  AddressSanitizer and UndefinedBehaviorSanitizer
#                            (float-to-integer overflow included); every
#                            finding ends the program (no recovery)
#   OLVANE_SANITIZE_THREAD   ThreadSanitizer
# The two cannot be combined with each other, nor with OLVANE_FUZZ, whose
# targets carry sanitizers of their own.
option(OLVANE_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(OLVANE_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)

if(OLVANE_SANITIZE_ADDRESS AND OLVANE_SANITIZE_THREAD)
  message(FATAL_ERROR "OLVANE_SANITIZE_ADDRESS and OLVANE_SANITIZE_THREAD exclude each other: "
                      "configure one build directory for each")
endif()
if(OLVANE_FUZZ AND (OLVANE_SANITIZE_ADDRESS OR OLVANE_SANITIZE_THREAD))
  message(FATAL_ERROR "OLVANE_FUZZ sets its own sanitizers: configure it in a build "
                      "directory without OLVANE_SANITIZE_ADDRESS or OLVANE_SANITIZE_THREAD")
endif()

set(OLVANE_SANITIZER_FLAGS)
if(OLVANE_SANITIZE_ADDRESS)
  # GCC leaves float-to-integer conversions that overflow out of "undefined".
  set(OLVANE_SANITIZER_FLAGS
      -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
elseif(OLVANE_SANITIZE_THREAD)
  set(OLVANE_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(OLVANE_SANITIZER_FLAGS)
  add_compile_options(${OLVANE_SANITIZER_FLAGS})
  add_link_options(${OLVANE_SANITIZER_FLAGS})
endif()
