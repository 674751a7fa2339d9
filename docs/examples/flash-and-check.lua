-- Production step: load a firmware image and check that the board starts
-- again with it (its banner), then once more after a plain restart. Every
-- failure ends the script with status 1 and the line of the failing call.
-- Usage: qelterm-cli --device DEVICE --yes run flash-and-check.lua FIRMWARE.bin
local image = arg[1]
if not image then
  error("give the firmware file: run flash-and-check.lua FIRMWARE.bin")
end

-- The load leaves block mode with a restart: the board starts the new image.
assert(qel.erase_load(image))
qel.log("loaded " .. image)
assert(qel.expect("QEL%-Nx simulated board", 10), "the board did not start after the load")

-- A restart keeps the flash (qel.reset() would erase it).
assert(qel.restart())
assert(qel.expect("QEL%-Nx simulated board", 10), "the board did not start again")
qel.log("the board is back")
