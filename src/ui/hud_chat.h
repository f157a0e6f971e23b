// hud_chat: where the in-game HUD puts the chat and the kill feed — the six newest chat
// lines above the bottom left with the open chat line under them, the dark shadow behind
// them (setting chat_shadow), and the six newest kills at the top left. The lists, the
// line being typed and what is visible when are the chat module's (game/chat).
//
// Owns no state. Main thread only (OpenGL).
#pragma once

// Both lists at clock now; not drawn over the overview.
void hud_chat_draw(float sy, float now);
