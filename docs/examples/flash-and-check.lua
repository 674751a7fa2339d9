-- Production step: load a firmware image and check that the board starts
-- again with it (its banner). Leaving block mode after the load restarts the
-- board and keeps the flash; qel.reset() is not used here, as the system
-- reset erases the flash. Every failure ends the script with status 1 and
-- the line of the failing call.
-- Usage: qelterm-cli --device DEVICE --yes run flash-and-check.lua FIRMWARE.bin
local image = arg[1]
if not image then
  error("give the firmware file: run flash-and-check.lua FIRMWARE.bin")
end

assert(qel.erase_load(image))
qel.log("loaded " .. image)

assert(qel.expect("QEL%-Nx simulated board", 10), "the board did not start again")
qel.log("the board is back")
