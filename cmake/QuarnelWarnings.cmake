# One place for the warning set that every target of ours is built with.
function(quarnel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
