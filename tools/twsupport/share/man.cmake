# Writes twsupport.1 from the program's help texts with help2man: the verb list as the
# description, each verb's own help as a section of its own.
#   -DPROGRAM=... -DOUTPUT=... -DWORK_DIR=... -DHELP2MAN=...
set(ENV{HOME} ${WORK_DIR})
set(ENV{XDG_CONFIG_HOME} ${WORK_DIR}/.config)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE list RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
string(REGEX MATCHALL "\n  [a-z][-a-z]*" verbs "${list}")
set(include "[VERBS]\n")
foreach(verb ${verbs})
  string(STRIP "${verb}" verb)
  execute_process(COMMAND ${PROGRAM} help ${verb} OUTPUT_VARIABLE text)
  # roff: a leading dot or quote would be a request; backslashes are escapes.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "${text}")
  string(APPEND include ".SS ${verb}\n.nf\n${text}\n.fi\n")
endforeach()
string(APPEND include "[FILES]\n/etc/twsupport.conf, $XDG_CONFIG_HOME/Tarnwell/twsupport.conf: settings (key=value lines).\n")
file(WRITE ${WORK_DIR}/twsupport.h2m "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr
                        --name "make, keep and send support files for technical support"
                        --include ${WORK_DIR}/twsupport.h2m --output ${OUTPUT} ${PROGRAM}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
