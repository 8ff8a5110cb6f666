# Fails when the desktop module defines (strongly) a symbol of the core: that would be a second
# copy of the core's code and process-wide state inside the module.
execute_process(COMMAND nm -D -C --defined-only ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TDBR] (common|sandbox|search_index|document_kernel|files|translation|codex_app_server|remote|desktop|cli)::[^\n]*"
       copies "${symbols}")
if(copies)
  list(JOIN copies "\n" text)
  message(FATAL_ERROR "the desktop module defines core symbols:\n${text}")
endif()
string(REGEX MATCH "[0-9a-f]+ T velmora_desktop_main" entry "${symbols}")
if(NOT entry)
  message(FATAL_ERROR "the desktop module has no entry point")
endif()
