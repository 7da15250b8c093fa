// The front end's persistent data in the web view's local storage: values as JSON text under
// cleaned keys.

// Keeps only A-Z, a-z, 0-9, "-", "." and "_" (so blanks around the key go too).
export function cleanKey(key: string): string {
  return String(key).replace(/[^A-Za-z0-9\-._]/g, '');
}

export async function setItemAsync(key: string, value: unknown): Promise<void> {
  try {
    window.localStorage.setItem(cleanKey(key), JSON.stringify(value));
  } catch (error) {
    console.error('setItemAsync error:', error);
  }
}

// The stored value; null when the key is missing, false when the stored text cannot be read.
export async function getItemAsync<T = unknown>(key: string): Promise<T | null | false> {
  let text: string | null;
  try {
    text = window.localStorage.getItem(cleanKey(key));
  } catch (error) {
    console.error('getItemAsync error:', error);
    return false;
  }
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return false;
  }
}

export async function deleteItemAsync(key: string): Promise<void> {
  try {
    window.localStorage.removeItem(cleanKey(key));
  } catch (error) {
    console.error('deleteItemAsync error:', error);
  }
}

export const localStore = { setItemAsync, getItemAsync, deleteItemAsync };
