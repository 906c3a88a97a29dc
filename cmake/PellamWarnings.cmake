# pellam_target_options(<target>): the project's warning and sanitizer flags,
# applied to every target the project builds itself (never to consumers).
function(pellam_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PELLAM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(PELLAM_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${PELLAM_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${PELLAM_SANITIZE})
  endif()
  if(PELLAM_BUILD_FUZZERS)
    # Coverage instrumentation for the library's own code, not just the targets.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# pellam_library_warnings(<target>): the stricter warnings the library's own
# code and the tool are held to (tests and benchmarks keep the common set):
# names that hide others, conversions that may change a value or its sign, a
# polymorphic class without a virtual destructor, an undefined macro in #if,
# casts that drop const, and C-style casts.
function(pellam_library_warnings target)
  target_compile_options(${target} PRIVATE -Wshadow -Wconversion -Wnon-virtual-dtor -Wundef
                                           -Wcast-qual -Wold-style-cast)
endfunction()

# pellam_module_executables(<prefix> <dir> <out_var>): one executable per
# module folder under <dir>, named <prefix>_<module>, from every .cpp in it.
# Module folders are named in UpperCamelCase; lower-case folders (support,
# package, compare, ...) hold shared code or scripts, not a module.
function(pellam_module_executables prefix dir out_var)
  file(GLOB modules LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  set(made "")
  foreach(module IN LISTS modules)
    if(NOT IS_DIRECTORY "${dir}/${module}" OR NOT module MATCHES "^[A-Z]")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/${module}/*.cpp")
    if(NOT sources)
      continue()
    endif()
    set(target ${prefix}_${module})
    add_executable(${target} ${sources})
    pellam_target_options(${target})
    list(APPEND made ${module})
  endforeach()
  set(${out_var} ${made} PARENT_SCOPE)
endfunction()
