-- Loads a saved session, prints every plug-in processor of its track (and every
-- placeholder Ardour left for a plug-in it could not load) with the values Ardour holds
-- for the plug-in's parameters, and saves the session again under another snapshot name.
-- Lines: "plugin active|inactive processed|idle NAME", after it one "param NAME VALUE"
-- per parameter (those Ardour sees as control ports), or "unknown NAME".
-- Usage: ardour7-lua ardour-reload.lua SESSION_DIR SNAPSHOT NEW_SNAPSHOT
local dir, snapshot, new_snapshot = arg[1], arg[2], arg[3]

local session = load_session(dir, snapshot)
assert(session, "could not load the session")

-- A plug-in has timing statistics once it has processed audio; the engine runs every
-- processor, rolling or not.
local function processes(insert)
  for _ = 1, 50 do
    if insert:get_stats(0, 0, 0, 0) then return true end
    sleep(0.1)
  end
  return false
end

local track = session:get_tracks():table()[1]
local i = 0
while true do
  local proc = track:nth_processor(i)
  if proc:isnil() then break end
  local insert = proc:to_plugininsert()
  if not insert:isnil() then
    print(string.format("plugin %s %s %s", proc:active() and "active" or "inactive",
                        processes(insert) and "processed" or "idle", insert:plugin(0):name()))
    local plugin = insert:plugin(0)
    for n = 0, plugin:parameter_count() - 1 do
      local port, ok = plugin:nth_parameter(n, true)
      if ok[2] and plugin:parameter_is_control(port) and plugin:parameter_is_input(port) then
        print(string.format("param %s %g", plugin:parameter_label(port),
                            ARDOUR.LuaAPI.get_plugin_insert_param(insert, n, true)))
      end
    end
  elseif not proc:to_unknownprocessor():isnil() then
    print("unknown " .. proc:name())
  end
  i = i + 1
end

session:save_state(new_snapshot, false, false, false, false, false)
close_session()
