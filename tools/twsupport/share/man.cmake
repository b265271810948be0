# Writes twsupport.1 from the program's help texts with help2man: the verb list as the
# description, each verb's own help as a section of its own, then the exit statuses, the
# examples and the files.
#   -DPROGRAM=... -DOUTPUT=... -DWORK_DIR=... -DHELP2MAN=...
set(ENV{HOME} ${WORK_DIR})
set(ENV{XDG_CONFIG_HOME} ${WORK_DIR}/.config)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE list RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
# The verbs are the lines of the "Verbs:" block only: the usage above it and the settings
# below it are indented alike.
string(FIND "${list}" "\nVerbs:\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${PROGRAM} --help lists no verbs")
endif()
string(SUBSTRING "${list}" ${start} -1 block)
string(SUBSTRING "${block}" 7 -1 block)
string(FIND "${block}" "\n\n" end)
string(SUBSTRING "${block}" 0 ${end} block)
string(REGEX MATCHALL "\n  [a-z][-a-z]*" verbs "${block}")
if(NOT verbs)
  message(FATAL_ERROR "${PROGRAM} --help lists no verbs")
endif()

set(include "[VERBS]\nEach verb's help, as \\fBtwsupport help\\fR \\fIVERB\\fR prints it.\n")
foreach(verb ${verbs})
  string(STRIP "${verb}" verb)
  execute_process(COMMAND ${PROGRAM} help ${verb} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} help ${verb} failed")
  endif()
  # roff: a leading dot or quote would be a request; backslashes are escapes.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "${text}")
  string(APPEND include ".SS ${verb}\n.nf\n${text}\n.fi\n")
endforeach()

string(APPEND include [=[
[EXIT STATUS]
.TP
.B 0
the verb did its work.
.TP
.B 64
a usage error: an unknown verb, option or subcommand, a missing or extra argument, a
value that is not valid.
.TP
.B 74
the contact details given could not be stored.
.TP
.B 130
interrupted by Ctrl-C (SIGINT).
.PP
Every other status is the verb's own, listed at the end of its section above;
.B transmit
and
.B outbox send
exit with the transmission's status (1 no internet, 2 cannot connect, 12 the support
staff could not be told, ...).
[EXAMPLES]
Store your contact details once, then make a support file in the current folder:
.PP
.nf
.RS
twsupport details \-\-name "Ada Lovelace" \-\-email ada@example.com
twsupport generate \-\-support\-id 42 \-\-subject "It crashed" \-\-add '/var/log/myapp/*.log'
.RE
.fi
.PP
See what would go in first, then keep the support file on the desktop:
.PP
.nf
.RS
twsupport generate \-\-preview \-\-add\-tree ~/.myapp/logs
twsupport generate \-\-add\-tree ~/.myapp/logs \-o ~/Desktop
.RE
.fi
.PP
Check a support file, read it back and send it:
.PP
.nf
.RS
twsupport verify support\-file\-20261222\-101500.zip
twsupport show support\-file\-20261222\-101500.zip
twsupport transmit support\-file\-20261222\-101500.zip \-\-customer\-id C\-1234 \-\-product myapp
.RE
.fi
.PP
Keep it for later when there is no connection, and send what is kept:
.PP
.nf
.RS
twsupport transmit support.zip \-\-customer\-id C\-1234 \-\-queue
twsupport outbox list
twsupport outbox send
.RE
.fi
[FILES]
/etc/twsupport.conf, $XDG_CONFIG_HOME/Tarnwell/twsupport.conf: settings (key=value lines).
]=])
file(WRITE ${WORK_DIR}/twsupport.h2m "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr
                        --name "make, keep and send support files for technical support"
                        --include ${WORK_DIR}/twsupport.h2m --output ${OUTPUT} ${PROGRAM}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
