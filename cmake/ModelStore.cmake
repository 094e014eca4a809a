# Embeds the model files standing in models/ at configure time into the program. A missing file
# leaves its store entry empty; readers treat an empty entry as a load error.
set(TESSAVO_MODEL_FILES
  "YOLO_MODEL:card_detector.onnx"
  "PIDINET_ONNX:table5_pidinet_tiny.onnx"
  "PIDINET_DATA:table5_pidinet_tiny.onnx.data"
  "REFINE_EDGES_ONNX:refine_edges.onnx"
  "REFINE_EDGES_DATA:refine_edges.onnx.data")

set(_store_asm "${PROJECT_BINARY_DIR}/model_store_data.S")
set(_asm "\t.section .rodata\n")
foreach(entry IN LISTS TESSAVO_MODEL_FILES)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 symbol)
  list(GET parts 1 file)
  set(path "${PROJECT_SOURCE_DIR}/models/${file}")
  string(APPEND _asm "\t.global tessavo_model_${symbol}_begin\n\t.global tessavo_model_${symbol}_end\n")
  string(APPEND _asm "\t.balign 16\ntessavo_model_${symbol}_begin:\n")
  if(EXISTS "${path}")
    string(APPEND _asm "\t.incbin \"${path}\"\n")
    list(APPEND _model_paths "${path}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  endif()
  string(APPEND _asm "tessavo_model_${symbol}_end:\n\t.byte 0\n")
endforeach()
string(APPEND _asm "\t.section .note.GNU-stack,\"\",@progbits\n")
file(CONFIGURE OUTPUT "${_store_asm}" CONTENT "${_asm}")
# Watch the folder so that adding a model re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/models")
enable_language(ASM)
set(TESSAVO_MODEL_STORE_SOURCE "${_store_asm}")
if(_model_paths)
  set_source_files_properties("${_store_asm}" PROPERTIES OBJECT_DEPENDS "${_model_paths}")
endif()
