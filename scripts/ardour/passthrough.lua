-- A plain plug-in with Kolvaren 6's outputs, for scripts/ardour-check.sh: an Ardour Lua DSP
-- script with one or two inputs and fourteen outputs. Outputs 1-2 are the inputs (a single
-- input on both), the other twelve silent. What Ardour makes of it on a track is what Ardour
-- makes of any plug-in with that many outputs, so the check can tell the host's doing from
-- the plug-in's.
ardour {
  ["type"] = "dsp",
  name = "KV6 Check Passthrough",
  category = "Utility",
  license = "MIT",
  author = "Kolvaren 6 check",
  description = "1 or 2 in, 14 out: outputs 1-2 are the inputs, 3-14 silent"
}

local inputs = 2

function dsp_ioconfig()
  return { { audio_in = 1, audio_out = 14 }, { audio_in = 2, audio_out = 14 } }
end

function dsp_configure(ins, outs)
  inputs = ins:n_audio()
end

function dsp_run(ins, outs, n_samples)
  for c = 1, 2 do
    local from = ins[math.min(c, inputs)]
    if from ~= outs[c] then ARDOUR.DSP.copy_vector(outs[c], from, n_samples) end
  end
  for c = 3, 14 do ARDOUR.DSP.memset(outs[c], 0, n_samples) end
end
