export interface User {
  id: string;
  email: string;
  display_name: string | null;
  is_verified: boolean;
  created_at: string;
}

export interface TokenResponse {
  access_token: string;
  refresh_token: string;
  user: User;
}

/** Name shown for a user: trimmed display name, else the e-mail's local part, else "Profile". */
export function displayNameOf(
  user: Pick<User, "display_name" | "email"> | null | undefined,
): string {
  const name = user?.display_name?.trim();
  if (name) return name;
  const local = (user?.email ?? "").split("@")[0]?.trim();
  return local ? local : "Profile";
}

/** E-mail addresses are always sent trimmed and in lower case. */
export function normaliseEmail(email: string): string {
  return email.trim().toLowerCase();
}
