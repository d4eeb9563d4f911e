# Device link-time optimisation (-dlto) for the cuda backend: the out-of-line device functions of
# the library inline into the kernels at the device link. Include after cuda_architecture.cmake
# (which sets CMAKE_CUDA_COMPILER) and before enable_language(CUDA).
#
# nvlink loads libnvvm.so from <nvcc's folder>/../nvvm/lib64. A toolkit installed from the pip
# wheels keeps it in lib/ instead; for such a toolkit this builds an overlay of it in the build
# tree (links to its folders and programs, nvvm/lib64/libnvvm.so to the library) and compiles with
# the overlay's nvcc. A standard install is used as it is.
option(QELCU_CUDA_DLTO "Device link-time optimisation in the cuda backend" ON)
set(QELCU_CUDA_OVERLAY ${CMAKE_BINARY_DIR}/cuda-toolkit)

if(QELCU_CUDA_DLTO)
  # The toolkit behind the compiler: nvcc names the folder it runs from (TOP in its dry run), which
  # also sees through a wrapper script or link on PATH. The overlay's links lead back to it.
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} -dryrun -E -x cu /dev/null
    OUTPUT_VARIABLE qelcu_dryrun ERROR_VARIABLE qelcu_dryrun RESULT_VARIABLE qelcu_rc)
  if(qelcu_dryrun MATCHES "#\\$ TOP=([^\r\n]*)")
    file(REAL_PATH "${CMAKE_MATCH_1}" qelcu_real_root)
  else()
    file(REAL_PATH ${CMAKE_CUDA_COMPILER} qelcu_real_nvcc)
    get_filename_component(qelcu_real_root ${qelcu_real_nvcc} DIRECTORY)
    get_filename_component(qelcu_real_root ${qelcu_real_root} DIRECTORY)
  endif()

  if(EXISTS ${qelcu_real_root}/nvvm/lib64/libnvvm.so)
    set(CMAKE_CUDA_COMPILER ${qelcu_real_root}/bin/nvcc)
    message(STATUS "CUDA device LTO: toolkit ${qelcu_real_root} has nvvm/lib64/libnvvm.so")
  else()
    find_library(QELCU_LIBNVVM NAMES nvvm NO_DEFAULT_PATH
      PATHS ${qelcu_real_root}/nvvm/lib64 ${qelcu_real_root}/lib64 ${qelcu_real_root}/lib
            ${qelcu_real_root}/targets/x86_64-linux/lib ${qelcu_real_root}/targets/sbsa-linux/lib)
    find_library(QELCU_LIBNVVM NAMES nvvm)
    if(NOT QELCU_LIBNVVM)
      message(WARNING "CUDA device LTO off: no libnvvm.so found in the toolkit ${qelcu_real_root}")
      set(QELCU_CUDA_DLTO OFF)
    else()
      # bin/ and nvvm/ hold links to the toolkit's entries, nvvm/lib64 the library; every other
      # folder of the toolkit is linked as it is. Rebuilt on each configure, so it follows the toolkit.
      file(REMOVE_RECURSE ${QELCU_CUDA_OVERLAY})
      file(MAKE_DIRECTORY ${QELCU_CUDA_OVERLAY}/bin ${QELCU_CUDA_OVERLAY}/nvvm/lib64)
      file(GLOB qelcu_entries RELATIVE ${qelcu_real_root} ${qelcu_real_root}/*)
      foreach(entry IN LISTS qelcu_entries)
        if(NOT entry STREQUAL "bin" AND NOT entry STREQUAL "nvvm")
          file(CREATE_LINK ${qelcu_real_root}/${entry} ${QELCU_CUDA_OVERLAY}/${entry} SYMBOLIC)
        endif()
      endforeach()
      foreach(sub bin nvvm)
        file(GLOB qelcu_entries RELATIVE ${qelcu_real_root}/${sub} ${qelcu_real_root}/${sub}/*)
        foreach(entry IN LISTS qelcu_entries)
          if(NOT EXISTS ${QELCU_CUDA_OVERLAY}/${sub}/${entry})
            file(CREATE_LINK ${qelcu_real_root}/${sub}/${entry} ${QELCU_CUDA_OVERLAY}/${sub}/${entry} SYMBOLIC)
          endif()
        endforeach()
      endforeach()
      file(CREATE_LINK ${QELCU_LIBNVVM} ${QELCU_CUDA_OVERLAY}/nvvm/lib64/libnvvm.so SYMBOLIC)
      set(CMAKE_CUDA_COMPILER ${QELCU_CUDA_OVERLAY}/bin/nvcc)
      message(STATUS "CUDA device LTO: toolkit overlay ${QELCU_CUDA_OVERLAY} (libnvvm ${QELCU_LIBNVVM})")
    endif()
  endif()
endif()

# After enable_language(CUDA): links two device-code files with -dlto, once per compiler, and
# turns device LTO on where that works (the host compiler's LTO comes with it, as in CMake's IPO).
function(qelcu_cuda_dlto_enable)
  if(NOT QELCU_CUDA_DLTO)
    return()
  endif()
  if(NOT QELCU_CUDA_DLTO_CHECKED STREQUAL "${CMAKE_CUDA_COMPILER}")
    set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/qelcu_dlto_check)
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/a.cu "__device__ float qelcu_f(float);\n__global__ void qelcu_k(float* p) { p[0] = qelcu_f(p[0]); }\n")
    file(WRITE ${dir}/b.cu "__device__ float qelcu_f(float x) { return x * x; }\n")
    list(GET CMAKE_CUDA_ARCHITECTURES 0 arch)
    string(REGEX MATCH "^[0-9]+" arch "${arch}")
    set(gen --generate-code=arch=compute_${arch},code=[lto_${arch}])
    execute_process(
      COMMAND ${CMAKE_CUDA_COMPILER} ${gen} -dc a.cu -o a.o
      COMMAND ${CMAKE_CUDA_COMPILER} ${gen} -dc b.cu -o b.o
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(rc EQUAL 0)
      execute_process(
        COMMAND ${CMAKE_CUDA_COMPILER} --generate-code=arch=compute_${arch},code=[sm_${arch}] -dlto -dlink a.o b.o -o dlink.o
        WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    endif()
    if(NOT rc EQUAL 0)
      message(WARNING "CUDA device LTO off: a -dlto device link fails with ${CMAKE_CUDA_COMPILER}: ${err}")
      set(QELCU_CUDA_DLTO OFF CACHE BOOL "Device link-time optimisation in the cuda backend" FORCE)
      return()
    endif()
    set(QELCU_CUDA_DLTO_CHECKED "${CMAKE_CUDA_COMPILER}" CACHE INTERNAL "compiler whose -dlto device link works")
  endif()
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON PARENT_SCOPE)
endfunction()
