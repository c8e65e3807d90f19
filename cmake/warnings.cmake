# Warning flags shared by every target of the project.
set(ZANVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2)
if(ZANVO_WERROR)
  list(APPEND ZANVO_WARNINGS -Werror)
endif()

function(zanvo_warnings target)
  target_compile_options(${target} PRIVATE ${ZANVO_WARNINGS})
endfunction()
