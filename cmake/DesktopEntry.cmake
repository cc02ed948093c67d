# The desktop entry's rules for a program path, for the entry written at
# install time. The launch-at-login backend writes its entry by the same
# rules (framework/gtk/src/desktop_entry.cpp); one table of cases checks
# both (tests/gtk/desktop_exec_cases.json).

# mv_desktop_exec_argument(<out> <program>): the program as the first word
# of Exec, as it stands in the file. Every '%' is written "%%"; the path is
# quoted only when it holds a character the rules reserve, since desktops
# that split the line with shell rules look the first word up with its
# quotes; inside the quotes '"', '`', '$' and '\' take a backslash. Then the
# file's own escaping: a backslash is doubled, a line break and a carriage
# return are written as escapes.
function(mv_desktop_exec_argument out program)
  string(REPLACE "%" "%%" value "${program}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "`" "\\`" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    set(value "\"${value}\"")
  endif()
  mv_desktop_string(value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# mv_desktop_string(<out> <text>): a text as a desktop entry's string value.
function(mv_desktop_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
