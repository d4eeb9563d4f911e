# `cmake --build <dir> --target cuda_resources`: registers, stack frame and spills per kernel, and
# the gate on the mesher kernels (cmake/cuda_resources.py holds the limits).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_custom_target(cuda_resources
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/cuda_resources.py ${CMAKE_BINARY_DIR}
    COMMENT "Kernel resources (ptxas)" USES_TERMINAL VERBATIM)
  add_dependencies(cuda_resources qelcuda)
endif()
