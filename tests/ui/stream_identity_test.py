"""Who is playing, as the desktop's mixers see it: the program's stream on
PulseAudio and on PipeWire carries the program's name (its title), icon,
id and role and the noise's name, each read with the server's own tools
(pactl on both, pw-dump on PipeWire); and what the user set for these in
the environment wins over the program's own."""
import os
import unittest

import harness
from choices_test import BANDS, choose
from harness import PipeWireServer, SoundServer, UiTest, float_wav, sink_inputs, wait_for

APP_ID = "net.pinknoisegen.PinkNoise"
# Keys as pactl shows them, and as PipeWire's graph calls the same ones.
PULSE_KEYS = ("application.name", "application.icon_name", "application.id", "media.role", "media.name")
PIPEWIRE_KEYS = {"application.icon_name": "application.icon-name"}

OURS = {"application.name": "Pink Noise Generator", "application.icon_name": APP_ID, "application.id": APP_ID,
        "media.role": "music", "media.name": "Pink noise file"}

CASES = [
    ("nothing set by the user", {}, OURS),
    ("the user's own values in both variables and one of its own",
     {"PULSE_PROP": "media.role=game application.icon_name='audio-speakers'",
      "PULSE_PROP_OVERRIDE": 'application.name="My Sleep Noise" media.name="Rain, pinkish"',
      "PULSE_PROP_application.id": "org.example.Noise"},
     {"application.name": "My Sleep Noise", "application.icon_name": "audio-speakers",
      "application.id": "org.example.Noise", "media.role": "game", "media.name": "Rain, pinkish"}),
]

SERVERS = [("PulseAudio", SoundServer), ("PipeWire", PipeWireServer)]


def on_pipewire(properties):
    """PipeWire's graph spells the icon's key with a dash and capitalises
    the roles it knows."""
    seen = {key: properties.get(PIPEWIRE_KEYS.get(key, key)) for key in PULSE_KEYS}
    if seen["media.role"] is not None:
        seen["media.role"] = seen["media.role"].lower()
    return seen


class StreamIdentity(UiTest):
    def setUp(self):
        super().setUp()
        # Whatever the test runner's environment says is not the user's here.
        self.saved = {name: value for name, value in os.environ.items() if name.startswith("PULSE_PROP")}
        for name in self.saved:
            del os.environ[name]
        self.cleanups.append(lambda: os.environ.update(self.saved))
        with open(os.path.join(self.dir, harness.NOISE_FILE), "wb") as f:
            f.write(float_wav([0.25] * 44100 * 5))

    def test_the_stream_shows_the_program_and_the_noise_unless_the_user_says_otherwise(self):
        for server_name, kind in SERVERS:
            # A server that is not installed skips its own cases alone.
            with self.subTest(server=server_name):
                server = kind()
                try:
                    for case, env, expected in CASES:
                        with self.subTest(server=server_name, case=case):
                            self.check(server, env, expected)
                finally:
                    server.stop()

    def test_the_stream_names_the_noise_its_band_and_its_speakers(self):
        # As chosen in the window, read back from the server: every part of
        # the name, the speakers' last.
        server = SoundServer()
        try:
            program = self.start(server.env())
            try:
                choose(program, "Noise", "Pink, endless")
                choose(program, "Band", BANDS[2])
                choose(program, "Speakers", "Wide stereo")
                program.click("PLAY")
                pid = program.process.pid
                inputs = wait_for(lambda: sink_inputs(server, pid), timeout=10, interval=0.1,
                                  what="the program's stream on the server")
                program.click("STOP")
                program.wait_for_output("Endless pink noise, 20 - 80 Hz, stopped after")
            finally:
                program.stop()
        finally:
            server.stop()
        self.assertEqual([i.get("media.name") for i in inputs], ["Pink noise, endless, 20 - 80 Hz, wide stereo"])

    def check(self, server, env, expected):
        program = self.start(dict(server.env(), **env))
        try:
            program.click("PLAY")
            pid = program.process.pid
            inputs = wait_for(lambda: sink_inputs(server, pid), timeout=10, interval=0.1,
                              what="the program's stream on the server")
            nodes = server.nodes(pid) if isinstance(server, PipeWireServer) else None
            program.click("STOP")
            program.wait_for_output("Playback stopped after")
        finally:
            program.stop()
        self.assertEqual(len(inputs), 1, inputs)
        self.assertEqual({key: inputs[0].get(key) for key in PULSE_KEYS}, expected)
        if nodes is not None:
            self.assertEqual(len(nodes), 1, nodes)
            self.assertEqual(on_pipewire(nodes[0]), expected)


if __name__ == "__main__":
    unittest.main()
