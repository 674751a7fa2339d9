-- A login-style dialogue with the board's monitor: wait for the banner, give a
-- user name, check the answer, then ask for a value and take it from the reply.
-- Usage: qelterm-cli --device demo run login.lua [USER]
local user = arg[1] or "admin"

-- The banner the board sends when it starts (the line may already hold it).
if not qel.expect("QEL%-Nx simulated board", 5) then
  qel.log("no banner; going on")
end

qel.sendline("login " .. user)
local name, why = qel.expect("login (%w+): welcome")
if not name then
  qel.log("no answer to the login:", why)
  qel.exit(1)
end
qel.log("logged in as " .. name)

-- A list of patterns: which one came first, and its capture.
qel.sendline("temp")
local which, value = qel.expect({"error", "temp=(%d+)"}, 5)
if which ~= 2 then
  qel.log("unexpected reply")
  qel.exit(1)
end
qel.log("temperature " .. value)
