#pragma once

// Texts the game page and its dialog show, exactly as the user sees them.
namespace vx::games {

inline constexpr const char* kTextFileMissing = "指定的文件不存在";
inline constexpr const char* kTextGameAlreadyRunning =
    "检测游戏已经在运行，请先退出之前的游戏，点击“启动游戏”";
inline constexpr const char* kTextConfirmStopGame = "确认要退出游戏吗？";
inline constexpr const char* kTextSelectGame = "<请选择游戏...>";

}  // namespace vx::games
