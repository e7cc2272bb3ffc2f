-- One step of the headless Ardour session check (scripts/ardour-check.sh), run by ardour7-lua
-- on Ardour's "None (Dummy)" backend. Environment:
--   KV6_STEP     take | insert | unpan | pan | reopen
--   KV6_DIR      session folder;  KV6_NAME  session (and snapshot) name
--   KV6_PLUGIN   what the insert step puts on the track: "vst3" (Kolvaren 6, the default) or
--                "passthrough" (the KV6TestSynth VST3 in its "passthrough" mode: Kolvaren 6's
--                buses, the input on the main output, the lanes silent)
--   KV6_CHANNELS the track's channels (take step): 1 mono, 2 stereo
--   KV6_SECONDS  how long the take records (take step)
--   KV6_STRICT   the track's strict I/O (take step): 1 (Ardour's default for new tracks) or 0,
--                with which the track takes all of the plug-in's outputs
-- Results are "KV6 key=value" lines on standard output.
-- Ardour 7.3's Lua has no headless import, so the take step records the Dummy backend's silence
-- into the track (a real source, region and session range); the shell then writes the test
-- audio into the take's file.

local step = os.getenv("KV6_STEP") or ""
local dir = assert(os.getenv("KV6_DIR"), "KV6_DIR is not set")
local name = assert(os.getenv("KV6_NAME"), "KV6_NAME is not set")
local plugin = "Kolvaren 6"
local trackName = "Drums"

local function say(key, value) print("KV6 " .. key .. "=" .. tostring(value)) end
local function finish()
  close_session()
  quit()
end

AudioEngine:set_backend("None (Dummy)", "", "")

if step == "take" then
  if not create_session(dir, name, 48000) then say("session", "failed"); quit(); return end
  local channels = tonumber(os.getenv("KV6_CHANNELS") or "1")
  local tracks = Session:new_audio_track(channels, 2, nil, 1, trackName, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true, false)
  local track = tracks:front()
  track:set_strict_io((os.getenv("KV6_STRICT") or "1") ~= "0")
  say("strict_io", track:strict_io())
  say("track_inputs", track:n_inputs():n_audio())
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  sleep(tonumber(os.getenv("KV6_SECONDS") or "6"))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  sleep(2)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  local regions = 0
  for _ in track:playlist():region_list():iter() do regions = regions + 1 end
  say("regions", regions)
  say("save", Session:save_state("", false, false, false, false, false))
  finish()
  return
end

if not load_session(dir, name) then say("session", "failed"); quit(); return end
local route = Session:route_by_name(trackName)
if route:isnil() then say("track", "missing"); finish(); return end
local track = route:to_track()

if step == "insert" then
  local p
  if (os.getenv("KV6_PLUGIN") or "vst3") == "passthrough" then
    p = ARDOUR.LuaAPI.new_plugin(Session, "KV6TestSynth", ARDOUR.PluginType.VST3, "")
  else
    p = ARDOUR.LuaAPI.new_plugin(Session, plugin, ARDOUR.PluginType.VST3, "")
  end
  if p:isnil() then say("plugin", "not found"); finish(); return end
  say("plugin", "ok")
  say("add", track:add_processor_by_index(p, 0, nil, true))
  say("plugin_inputs", p:to_insert():natural_input_streams():n_audio())
  say("plugin_outputs", p:to_insert():natural_output_streams():n_audio())
  say("save", Session:save_state("", false, false, false, false, false))
elseif step == "unpan" or step == "pan" then
  -- The track's panner bypassed (unpan): Ardour then copies each of the track's outputs to
  -- its port as it is, as a user does who takes a multi-output plug-in's outputs one by one.
  route:panner_shell():set_bypassed(step == "unpan")
  say("panner_bypassed", route:panner_shell():bypassed())
  say("track_outputs", route:n_outputs():n_audio())
  say("save", Session:save_state("", false, false, false, false, false))
elseif step == "reopen" then
  -- The reopened session saved under another snapshot name: its plug-in state is compared
  -- with the one saved before.
  say("save", Session:save_state(name .. "-reopened", false, false, false, false, false))
end
finish()
