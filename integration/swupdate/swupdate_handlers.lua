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
--              ROM only if its signature holds
--   signature  file name of the ROM's .minisig inside the same .swu
--              (default: the ROM's file name with .minisig appended)
--   burnkit    the program to run (default: burnkit on the PATH)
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
}

-- Short options that may be bundled into one word (-Vs).
local BUNDLED_LETTERS = "^%-[smzV]+$"

-- The private directory of the current run, holding what the
-- burnkit-signature images delivered.
local run_dir = nil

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
    elseif OPTIONS_ALONE[word] or word:match(BUNDLED_LETTERS) then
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

local function signature_of(image)
  local name = image.properties and image.properties.signature
  if name == nil then name = image.filename .. ".minisig" end
  if not safe_name(name) then
    return nil, "signature name '" .. tostring(name) .. "' is not a plain file name"
  end
  if not run_dir then
    return nil, "signature " .. name .. " was not delivered before the ROM"
  end
  local path = run_dir .. "/" .. name
  local file = io.open(path, "r")
  if not file then
    return nil, "signature " .. name .. " was not delivered before the ROM"
  end
  file:close()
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

-- The ROM is copied to a file first, so that SWUpdate has checked its
-- SHA-256 before burnkit reads a byte of it.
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

  local pubkey = properties.pubkey
  if pubkey then
    local signature, why = signature_of(image)
    if not signature then end_run(); return finish(image, 1, why) end
    command = command .. " --pubkey " .. quote(pubkey) .. " --signature " .. quote(signature)
  end

  local dir = run_dir or make_private_dir()
  if not dir then return finish(image, 1, "cannot create a private directory") end
  run_dir = dir
  local result = install_from_file(image, command, dir)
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
  if not run_dir then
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
