-- Creates a session with one stereo track routed to the master bus, optionally with a
-- plug-in as the track's first processor, and saves it.
-- Usage: ardour7-lua ardour-session.lua SESSION_DIR SNAPSHOT [PLUGIN_TYPE PLUGIN_ID]
-- PLUGIN_TYPE is an ARDOUR.PluginType name (LV2, VST3); PLUGIN_ID is the plug-in's
-- name, URI or unique id as Ardour's plug-in list shows them.
local dir, snapshot, plugin_type, plugin_id = arg[1], arg[2], arg[3], arg[4]

local session = create_session(dir, snapshot, 48000)
assert(session, "could not create the session")

local tracks = session:new_audio_track(2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, false)
assert(tracks:size() == 1, "could not create the track")
local track = tracks:front()

-- Route the track to the master bus explicitly: automatic connection runs later, in
-- another thread, and a session saved before it ran renders silence.
local master_in = session:master_out():input()
for ch = 0, 1 do
  assert(track:output():audio(ch):connect(master_in:audio(ch):name()) == 0, "could not connect to the master bus")
end

if plugin_type then
  local plugin = ARDOUR.LuaAPI.new_plugin(session, plugin_id, ARDOUR.PluginType[plugin_type], "")
  assert(not plugin:isnil(), "Ardour does not know the plug-in " .. plugin_id)
  assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "could not insert the plug-in")
end

session:save_state("", false, false, false, false, false)
close_session()
print("session saved")
