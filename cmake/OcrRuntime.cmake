# The OCR model runtime, built from the C++ sources that
# scripts/fetch-ocr-runtime unpacks into the build folder: the tensor
# library's core and CPU back-end, the text-model library with its model
# graphs, and the multimodal tools. Nothing else of the package is built.
# Only src/ocr/llama_backend.cc sees these headers.
set(VOSTREL_OCR_RUNTIME_DIR ${CMAKE_BINARY_DIR}/ocr-runtime)
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-ocr-runtime ${VOSTREL_OCR_RUNTIME_DIR}
  RESULT_VARIABLE _ocr_fetch_status)
if(NOT _ocr_fetch_status EQUAL 0)
  message(FATAL_ERROR "VOSTREL_OCR_RUNTIME: scripts/fetch-ocr-runtime failed (${_ocr_fetch_status}); "
    "configure with -DVOSTREL_OCR_RUNTIME=OFF to build without the OCR model runtime")
endif()

set(_rt ${VOSTREL_OCR_RUNTIME_DIR}/cpp)
file(GLOB _rt_cpu_sources ${_rt}/ggml-cpu/*.c ${_rt}/ggml-cpu/*.cpp ${_rt}/ggml-cpu/amx/*.cpp)
file(GLOB _rt_llama_sources ${_rt}/llama*.cpp ${_rt}/models/*.cpp)
file(GLOB _rt_mtmd_sources ${_rt}/tools/mtmd/*.cpp ${_rt}/tools/mtmd/models/*.cpp)

find_package(Threads REQUIRED)
add_library(vostrel_ocr_runtime STATIC
  ${_rt}/ggml.c
  ${_rt}/ggml-alloc.c
  ${_rt}/ggml-backend.cpp
  ${_rt}/ggml-backend-dl.cpp
  ${_rt}/ggml-backend-meta.cpp
  ${_rt}/ggml-backend-reg.cpp
  ${_rt}/ggml-opt.cpp
  ${_rt}/ggml-threading.cpp
  ${_rt}/ggml-quants.c
  ${_rt}/gguf.cpp
  ${_rt_cpu_sources}
  ${_rt}/ggml-cpu/arch/x86/quants.c
  ${_rt}/ggml-cpu/arch/x86/repack.cpp
  ${_rt_llama_sources}
  ${_rt}/unicode.cpp
  ${_rt}/unicode-data.cpp
  ${_rt_mtmd_sources}
)
set(_rt_includes ${_rt} ${_rt}/ggml-cpu ${_rt}/tools/mtmd)
target_include_directories(vostrel_ocr_runtime PRIVATE ${_rt_includes})
set_target_properties(vostrel_ocr_runtime PROPERTIES CXX_STANDARD 17 POSITION_INDEPENDENT_CODE ON)
# Foreign code, built the same way in every build tree: its warnings are not
# ours to fix, it is optimised even in Debug trees (a tiny model's token loop
# at -O0 dominates the test time) and carries no debug information (it
# would swell every binary that links OCR). The sanitizers stay off for it:
# its quantised kernels do unaligned loads by design, and the adapter and
# everything that calls it are still instrumented.
get_target_property(_rt_options vostrel_ocr_runtime COMPILE_OPTIONS)
if(_rt_options)
  list(FILTER _rt_options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize|^-fno-omit-frame-pointer$|^-W")
  set_target_properties(vostrel_ocr_runtime PROPERTIES COMPILE_OPTIONS "${_rt_options}")
endif()
target_compile_options(vostrel_ocr_runtime PRIVATE -w -O2 -g0)
# Only the CPU kernels are built for the instruction set that the processor
# gate of preparation checks before any of them runs; the rest of the
# runtime, whose static constructors run at program start, stays portable.
set_source_files_properties(${_rt_cpu_sources} ${_rt}/ggml-cpu/arch/x86/quants.c
  ${_rt}/ggml-cpu/arch/x86/repack.cpp
  TARGET_DIRECTORY vostrel_ocr_runtime
  PROPERTIES COMPILE_OPTIONS "-march=haswell")
target_compile_definitions(vostrel_ocr_runtime PRIVATE LM_GGML_USE_CPU LM_GGML_USE_CPU_REPACK _GNU_SOURCE NDEBUG)
target_link_libraries(vostrel_ocr_runtime PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

set_source_files_properties(${PROJECT_SOURCE_DIR}/src/ocr/llama_backend.cc
  TARGET_DIRECTORY vostrel_ocr
  PROPERTIES INCLUDE_DIRECTORIES "${_rt_includes}")
