# The folders of core/ form a one-way graph: a folder includes only itself and
# the folders its row below names. Run as a test:
#
#   cmake -DROOT=<repository root> -P cmake/check_core_layers.cmake
#
# It fails, naming the file and the include, when a file of core/<a>/
# includes core/<b>/ and <b> is not in <a>'s row, and when core/ has a folder
# that the table does not know. The rows go bottom first, and a row may name
# only folders above it in the table, so the graph cannot have a cycle.

# folder: the folders it may include
set(QEL_CORE_LAYERS
    "app:"                                       # settings, profile, strings, trace, the user seam
    "image:app"                                  # pictures and their files
    "protocol:app"                               # the block protocol over a byte stream
    "serial:app,protocol"                        # the channel and the system's serial ports
    "net:app,protocol,serial"                    # network ports; the choice of back-end
    "service:app,protocol,serial"                # the service session and block-mode exit
    "terminal:app,protocol,serial,service"       # display loop, log file, text transmit
    "flash:app,protocol,serial,service"          # flash erase and load, system reset
    "results:app,flash"                          # the results store and its writer
    "upload:app,flash,image,protocol,serial,service"  # display-window upload
    "line:app,flash,protocol,results,serial,service"   # the production line run
    "script:app,flash,line,protocol,serial,service"   # the Lua script engine; a script as a board step
)

set(LAYERS_TOP core)
set(LAYERS_TABLE ${QEL_CORE_LAYERS})
set(LAYERS_SCRIPT cmake/check_core_layers.cmake)
set(LAYERS_FORBIDDEN "^(gui|cli|sim|tests|bench|fuzz|tools)/")
set(LAYERS_FORBIDDEN_WHY "core includes only core")
include(${CMAKE_CURRENT_LIST_DIR}/layer_check.cmake)
