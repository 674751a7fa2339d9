# The folders of gui/ form a one-way graph: a folder includes only itself and
# the folders its row below names; the files directly in gui/ (main() and the
# application object) sit on top and may include any folder. Run as a test:
#
#   cmake -DROOT=<repository root> -P tests/gui/check_gui_layers.cmake
#
# It fails, naming the file and the include, when a file of gui/<a>/ includes
# gui/<b>/ and <b> is not in <a>'s row, when it includes a file directly in
# gui/, and when gui/ has a folder with sources that the table does not know.
# The rows go bottom first, and a row may name only folders above it in the
# table, so the graph cannot have a cycle.

# folder: the folders it may include
set(QEL_GUI_LAYERS
    "app:"                                   # message boxes (the prompter), QString helpers
    "terminal:app"                           # the terminal view, log and transmit commands
    "dialogs:app,terminal"                   # settings and about dialogs; they return values
    "flash:app"                              # service windows, flash commands and file list
    "upload:app"                             # the upload dialog and its browse field
    "station:app"                            # the station window: many boards at once
    "frame:app,terminal,dialogs,flash,upload,station"  # the main window and its command table
)

set(LAYERS_TOP gui)
set(LAYERS_TABLE ${QEL_GUI_LAYERS})
set(LAYERS_SCRIPT tests/gui/check_gui_layers.cmake)
set(LAYERS_FORBIDDEN "^gui/[^/]+$")
set(LAYERS_FORBIDDEN_WHY "only the files in gui/ itself include those")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/layer_check.cmake)
