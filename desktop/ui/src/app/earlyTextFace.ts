// Imported first by the entry script, so the face's load begins before the
// rest of the script (React and the screens) is even evaluated.
import { loadTextFace } from './textFace'

export const earlyTextFace = loadTextFace(typeof document === 'undefined' ? undefined : document.fonts)

