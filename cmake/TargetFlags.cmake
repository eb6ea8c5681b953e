# Compiler flags of the project's own targets: warnings (errors with
# ORVA_WERROR) and, with ORVA_SANITIZE, AddressSanitizer and
# UndefinedBehaviorSanitizer. Applied to every target the project defines,
# after all of them exist; imported targets and other projects are untouched.

function(orva_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    orva_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(orva_apply_target_flags dir)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  orva_collect_targets(${dir} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # GoogleTest built from Debian's sources for a cross build is not ours.
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" ours)
    if(NOT ours)
      continue()
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
    if(ORVA_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(ORVA_FUZZ)
      # Coverage for libFuzzer everywhere; the harnesses link libFuzzer.
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                                               -fno-omit-frame-pointer)
      if(NOT type MATCHES "LIBRARY$")
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
      endif()
    elseif(ORVA_SANITIZE)
      target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                               -fno-omit-frame-pointer)
      if(NOT type MATCHES "LIBRARY$")
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
      endif()
    endif()
  endforeach()
endfunction()
