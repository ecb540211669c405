/**
 * Puts a text on the clipboard: the clipboard interface first, then the old
 * copy command over an off-screen text area for views that refuse the first.
 */
export async function copyText(value: string): Promise<boolean> {
  if (value === '') return false
  try {
    await navigator.clipboard.writeText(value)
    return true
  } catch {
    // Fall through to the copy command.
  }
  try {
    const area = document.createElement('textarea')
    area.value = value
    area.readOnly = true
    area.style.position = 'fixed'
    area.style.top = '-1000px'
    area.style.left = '0'
    area.style.opacity = '0'
    document.body.appendChild(area)
    try {
      area.select()
      return document.execCommand('copy')
    } finally {
      area.remove()
    }
  } catch {
    return false
  }
}
