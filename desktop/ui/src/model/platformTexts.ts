// Texts that name what the user runs, worded for each platform: an exe on
// Windows, an app bundle on macOS, a program here.

import type { DialogFilter } from '../host/types'
import type { Platform } from '../host/platform'

export interface PlatformTexts {
  label: string
  tooltip: string
  placeholder: string
  browseAria: string
  fileTooltip: string
  pickerTitle: string
  pickerFilters: DialogFilter[]
  filePickerTitle: string
  missingTarget: string
  missingTouchDesigner: string
  pathName: string
  pathRequired: string
  folderRefusal: string
  dropHint: string
  /** Priority and visibility are offered. */
  launchOptions: boolean
}

const WINDOWS: PlatformTexts = {
  label: 'exe',
  tooltip: 'the full path to the executable or script to run (.exe, .bat, .cmd)',
  placeholder: 'the full path to your executable',
  browseAria: 'browse for an executable',
  fileTooltip: 'a file for the exe to open (e.g. a .toe project), or extra command-line arguments',
  pickerTitle: 'select an executable or script',
  pickerFilters: [
    { name: 'executables & scripts', extensions: ['exe', 'bat', 'cmd', 'com'] },
    { name: 'all files', extensions: ['*'] },
  ],
  filePickerTitle: 'select a file to open with this executable',
  missingTarget: 'the executable',
  missingTouchDesigner: 'TouchDesigner.exe',
  pathName: 'exe path',
  pathRequired: 'an exe path is required before a launch mode can be set',
  folderRefusal: 'this folder is not a unity build (no <name>.exe beside a <name>_Data folder)',
  dropHint: 'drag an app, a script, a touchdesigner project or a unity build folder anywhere in this window to add it',
  launchOptions: true,
}

const MACOS: PlatformTexts = {
  label: 'app',
  tooltip: 'the full path to the app or script to run',
  placeholder: '/Applications/YourApp.app',
  browseAria: 'browse for an app',
  fileTooltip: 'a file for the app to open (e.g. a .toe project), or extra command-line arguments',
  pickerTitle: 'select an app or script',
  pickerFilters: [],
  filePickerTitle: 'select a file to open with this app',
  missingTarget: 'the app',
  missingTouchDesigner: 'TouchDesigner.app',
  pathName: 'app path',
  pathRequired: 'an app path is required before a launch mode can be set',
  folderRefusal: 'this folder is not a unity build (no <name>.app inside it)',
  dropHint: 'drag an app, a script, a touchdesigner project or a unity build folder anywhere in this window to add it',
  launchOptions: false,
}

const LINUX: PlatformTexts = {
  label: 'program',
  tooltip: 'the full path to the program or script to run',
  placeholder: '/usr/bin/your-program',
  browseAria: 'browse for a program',
  fileTooltip: 'a file for the program to open (e.g. a .toe project), or extra command-line arguments',
  pickerTitle: 'select a program or script',
  pickerFilters: [],
  filePickerTitle: 'select a file to open with this program',
  missingTarget: 'the program',
  missingTouchDesigner: 'TouchDesigner',
  pathName: 'program path',
  pathRequired: 'a program path is required before a launch mode can be set',
  folderRefusal: 'this folder is not a unity build (no <name>.x86_64 beside a <name>_Data folder)',
  dropHint: 'drag a program, a script, a touchdesigner project or a unity build folder anywhere in this window to add it',
  launchOptions: false,
}

export function platformTexts(platform: Platform): PlatformTexts {
  return platform === 'windows' ? WINDOWS : platform === 'macos' ? MACOS : LINUX
}
