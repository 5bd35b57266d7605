-- SPDX-License-Identifier: Apache-2.0
-- SWUpdate handlers for burnkit ROMs.
--
-- SWUpdate runs require("swupdate_handlers") at start; this file registers
-- two image types:
--
--   burnkit            a ROM, installed by running burnkit on it
--   burnkit-signature  a ROM's .minisig and its companion files, kept in a
--                      private directory of the run until the ROM's own
--                      image comes (they travel before it in the .swu)
--
-- Properties of a burnkit image (all optional):
--   options    burnkit options, one string of words or a list of words
--   pubkey     a minisign public key on the device: burnkit installs the
--              ROM only if its signature holds; with the signature's chunk
--              list the ROM is streamed into `burnkit -e -` and checked
--              chunk by chunk, nothing of it stored on the device
--   signature  file name of the ROM's .minisig inside the same .swu
--              (default: the ROM's file name with .minisig appended)
--   burnkit    the program to run (default: burnkit on the PATH)
--   slot       "inactive": an A/B update, into the slot that does not run
--              (burnkit --slot inactive); the boot loader tries it at the
--              next boot, and the new system ends the trial with
--              burnkit --mark-good
--
-- Nothing here goes through a shell unquoted: every word handed to burnkit
-- is quoted, and the options are checked against the ones that make sense
-- under SWUpdate before anything runs.

local ROM_TYPE = "burnkit"
local SIGNATURE_TYPE = "burnkit-signature"

-- Options that take the next word as their argument.
local OPTIONS_WITH_ARGUMENT = {
  ["-o"] = true, ["--option"] = true,
  ["-a"] = true, ["--align"] = true,
  ["-f"] = true, ["--flags"] = true,
  ["-v"] = true, ["--verify"] = true,
  ["--geometry"] = true,
  -- A/B updates: where the slot table and the boot loader's environment
  -- are (--booted-slot is taken by burnkit in a dry run only).
  ["--slots"] = true,
  ["--env-config"] = true,
  ["--booted-slot"] = true,
}

-- Options that stand alone. Left out on purpose: the modes (-e, -i, -I, -x:
-- the handler chooses the mode and the image), --pubkey and --signature
-- (properties of their own), -h (a background copy ends at once with status
-- 0, so a failed installation would be reported as a success), -k and -q
-- (they stop every other process, SWUpdate among them, so the result would
-- never be reported) and -r (restarting the device is SWUpdate's business,
-- after it has reported the result).
local OPTIONS_ALONE = {
  ["-s"] = true, ["--skipbad"] = true,
  ["-m"] = true, ["--simulate"] = true,
  ["-z"] = true, ["--discard"] = true,
  ["-V"] = true, ["--verbose"] = true,
  ["--readback"] = true,
  ["--markbad"] = true,
  ["--changed-only"] = true,
  ["--progress"] = true,
  ["--allow-downgrade"] = true,
  ["--allow-unsigned"] = true,
}

-- Short options that may be bundled into one word (-Vs), and short options
-- with their argument in the same word (-o1,2).
local BUNDLED_LETTERS = "^%-[smzV]+$"
local ATTACHED_ARGUMENT = "^%-[oafv]."

-- The private directory of the current run, holding what the
-- burnkit-signature images delivered.
local run_dir = nil

local function exists(path)
  local file = io.open(path, "r")
  if file then file:close() end
  return file ~= nil
end

local function log_info(text) swupdate.info(text) end
local function log_error(text) swupdate.error(text) end

local function quote(word)
  return "'" .. word:gsub("'", "'\\''") .. "'"
end

-- A name that stays inside a directory: no separator, no leading dot, no
-- byte a shell or a log line could misread.
local function safe_name(name)
  return type(name) == "string" and name:match("^[%w_+-][%w._+-]*$") ~= nil
end

local function words_of(value)
  local words = {}
  if value == nil then return words end
  if type(value) == "table" then
    for _, word in ipairs(value) do words[#words + 1] = tostring(word) end
  else
    for word in tostring(value):gmatch("%S+") do words[#words + 1] = word end
  end
  return words
end

-- nil when every word is an option that may run under SWUpdate, else why not.
local function refused_option(words)
  local i = 1
  while i <= #words do
    local word = words[i]
    local long, value = word:match("^(%-%-[%w-]+)=(.*)$")
    if long and OPTIONS_WITH_ARGUMENT[long] then
      i = i + 1
    elseif OPTIONS_WITH_ARGUMENT[word] then
      if i == #words then return "option " .. word .. " needs an argument" end
      i = i + 2
    elseif OPTIONS_ALONE[word] or word:match(BUNDLED_LETTERS) or word:match(ATTACHED_ARGUMENT) then
      i = i + 1
    else
      return "option '" .. word .. "' cannot be used here"
    end
  end
  return nil
end

local function run_command(command)
  local pipe = io.popen(command, "r")
  if not pipe then return nil end
  local out = pipe:read("a")
  pipe:close()
  return out
end

local function make_private_dir()
  local base = swupdate.tmpdir and swupdate.tmpdir() or "/tmp/"
  if base:sub(-1) ~= "/" then base = base .. "/" end
  local out = run_command("mktemp -d " .. quote(base .. "burnkit.XXXXXX") .. " 2>/dev/null")
  local dir = out and out:match("^(/[^\n]+)\n?$")
  return dir
end

local function remove_tree(path)
  if path then os.execute("rm -rf -- " .. quote(path)) end
end

-- The private directory, unless something removed it since (a daemon's
-- earlier run that failed before its ROM came, and a cleaned TMPDIR).
local function current_run_dir()
  if run_dir and not exists(run_dir) then run_dir = nil end
  return run_dir
end

local function end_run()
  remove_tree(run_dir)
  run_dir = nil
end

-- `burnkit --progress` prints "progress BLOCK DONE TOTAL PERCENT" for the
-- block being written; the percentage goes to SWUpdate's progress
-- interface (per block, as SWUpdate counts per image), every other line to
-- its log. No other line of burnkit starts with "progress ".
local function progress_percent(line)
  local percent = line:match("^progress %d+ %d+ %d+ (%d+)$")
  return percent and tonumber(percent) or nil
end

local function relay(line)
  local percent = progress_percent(line)
  if percent and swupdate.progress_update then
    swupdate.progress_update(math.min(percent, 100))
  else
    log_info("burnkit: " .. line)
  end
end

local function relay_lines(text)
  for line in text:gmatch("([^\n]*)\n?") do
    if line ~= "" then relay(line) end
  end
end

local function signature_of(image)
  local name = image.properties and image.properties.signature
  if name == nil then name = image.filename .. ".minisig" end
  if not safe_name(name) then
    return nil, "signature name '" .. tostring(name) .. "' is not a plain file name"
  end
  if not current_run_dir() then
    return nil, "signature " .. name .. " was not delivered before the ROM"
  end
  local path = run_dir .. "/" .. name
  if not exists(path) then
    return nil, "signature " .. name .. " was not delivered before the ROM"
  end
  return path
end

local function finish(image, status, how)
  if status == 0 then
    log_info("burnkit installed " .. image.filename)
    return 0
  end
  log_error("burnkit failed on " .. image.filename .. ": " .. how)
  return 1
end

-- Without a public key (or without a chunk list): the ROM is copied to a
-- file first, so that SWUpdate has checked its SHA-256 before burnkit reads
-- a byte of it.
local function install_from_file(image, command, dir)
  local rom = dir .. "/rom"
  local copied, why = image:copy2file(rom)
  if copied ~= 0 then
    return finish(image, 1, "copy of the ROM failed (" .. tostring(why) .. ")")
  end
  local pipe = io.popen(command .. " -e " .. quote(rom) .. " </dev/null 2>&1", "r")
  if not pipe then return finish(image, 1, "cannot start burnkit") end
  for line in pipe:lines() do relay(line) end
  local _, kind, code = pipe:close()
  os.remove(rom)
  if kind ~= "exit" then return finish(image, 1, "burnkit ended by signal " .. tostring(code)) end
  return finish(image, code, "exit status " .. tostring(code))
end

-- The exit status of a shell's last word: `echo $?` as the last line.
local function split_status(text)
  local body, status = text:match("^(.-)([0-9]+)\n?$")
  return body or text, tonumber(status)
end

-- With a public key and the signature's chunk list: the ROM goes from
-- SWUpdate through a FIFO into `burnkit -e -`, which checks every 64 KiB
-- chunk against the signed chunk list before it reaches the flash, so
-- nothing of the ROM is stored on the device. SWUpdate checks the
-- artifact's SHA-256 only when the stream has ended; the chunk check is
-- what holds before. burnkit's lines go to a file meanwhile (Lua runs one
-- thing at a time: a pipe that nobody reads during copy2file would stall
-- burnkit), and are relayed when it has ended; SWUpdate's own progress
-- counts the bytes burnkit has taken.
--
-- The reading shell drains the FIFO after burnkit has ended, so that
-- SWUpdate never writes into a pipe without a reader (SIGPIPE would end
-- SWUpdate itself), and notes when it has opened the FIFO: only a writer
-- lets it do so.
local function install_streamed(image, command, dir)
  local fifo, log, opened = dir .. "/rom.fifo", dir .. "/burnkit.log", dir .. "/fifo.opened"
  if not os.execute("mkfifo -m 600 " .. quote(fifo)) then
    return finish(image, 1, "cannot create " .. fifo)
  end
  local script = "exec 3<" .. quote(fifo) .. "; : >" .. quote(opened) .. "; " ..
    command .. " -e - <&3 >" .. quote(log) .. " 2>&1; status=$?; cat <&3 >/dev/null; echo $status"
  local reader = io.popen("sh -c " .. quote(script), "r")
  if not reader then return finish(image, 1, "cannot start burnkit") end
  local copied, why = image:copy2file(fifo)
  if copied ~= 0 and not exists(opened) then
    -- copy2file failed before it opened the FIFO: the reader still waits
    -- for a writer; one that closes at once gives it the end of the stream.
    local unblock = io.open(fifo, "w")
    if unblock then unblock:close() end
  end
  local _, status = split_status(reader:read("a") or "")
  reader:close()
  local file = io.open(log, "r")
  if file then relay_lines(file:read("a") or ""); file:close() end
  os.remove(fifo); os.remove(log); os.remove(opened)
  if copied ~= 0 then
    return finish(image, 1, "stream of the ROM failed (" .. tostring(why) .. ")")
  end
  return finish(image, status or 1, "exit status " .. tostring(status))
end

local function burnkit_handler(image)
  local properties = image.properties or {}
  local options = words_of(properties.options)
  local refused = refused_option(options)
  if refused then
    end_run()
    return finish(image, 1, refused)
  end
  local program = properties.burnkit or "burnkit"
  if program == "" then end_run(); return finish(image, 1, "empty burnkit property") end
  local command = quote(program)
  for _, word in ipairs(options) do command = command .. " " .. quote(word) end
  -- Which slot is the handler's to say, not the options': "inactive" is
  -- the one choice that can never name the running system.
  if properties.slot ~= nil then
    if properties.slot ~= "inactive" then
      end_run()
      return finish(image, 1, "slot '" .. tostring(properties.slot) .. "' is not \"inactive\"")
    end
    command = command .. " --slot inactive"
  end

  local pubkey = properties.pubkey
  local stream = false
  if pubkey then
    local signature, why = signature_of(image)
    if not signature then end_run(); return finish(image, 1, why) end
    command = command .. " --pubkey " .. quote(pubkey) .. " --signature " .. quote(signature)
    -- A stream can be checked chunk by chunk only with the chunk list that
    -- mkrom --sign writes beside the signature; a ROM signed by minisign
    -- alone is hashed whole first, so it goes through a file.
    stream = exists(signature .. ".chunks")
  end

  local dir = current_run_dir() or make_private_dir()
  if not dir then return finish(image, 1, "cannot create a private directory") end
  run_dir = dir
  local result
  if stream then
    log_info("burnkit reads " .. image.filename .. " as a stream, checked chunk by chunk")
    result = install_streamed(image, command, dir)
  else
    result = install_from_file(image, command, dir)
  end
  -- The ROM's signature files belong to this ROM alone: the next ROM of the
  -- .swu brings its own.
  end_run()
  return result
end

local function signature_handler(image)
  if not safe_name(image.filename) then
    log_error("burnkit-signature: '" .. tostring(image.filename) .. "' is not a plain file name")
    return 1
  end
  if not current_run_dir() then
    run_dir = make_private_dir()
    if not run_dir then
      log_error("burnkit-signature: cannot create a private directory")
      return 1
    end
  end
  local copied, why = image:copy2file(run_dir .. "/" .. image.filename)
  if copied ~= 0 then
    log_error("burnkit-signature: copy of " .. image.filename .. " failed (" .. tostring(why) .. ")")
    return 1
  end
  return 0
end

swupdate.register_handler(ROM_TYPE, burnkit_handler, swupdate.HANDLER_MASK.IMAGE_HANDLER)
swupdate.register_handler(SIGNATURE_TYPE, signature_handler, swupdate.HANDLER_MASK.IMAGE_HANDLER)
