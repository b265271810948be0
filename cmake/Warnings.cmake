# Per-target warning set; nothing global.
function(twsupport_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wnull-dereference -Wimplicit-fallthrough
    -Werror)
endfunction()
