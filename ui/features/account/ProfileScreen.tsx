// "/profile": the account, monitoring, data and sign-out controls.

import { Link } from "react-router";
import { ArrowLeft } from "lucide-react";
import { TimeZoneSetting } from "../conversation";
import { QuietHoursSetting } from "../day";
import { ReadAloudSwitch } from "../nudges";
import { useAuth } from "../../foundation/auth";
import { useShellMode } from "../../foundation/shell";
import { DeleteAccountButton } from "./DeleteControls";
import { DataSection } from "./DataSection";
import { SupportSection } from "./SupportSection";
import { PrivacySection } from "./PrivacySection";
import { DisplayNameForm } from "./DisplayNameForm";
import { MonitoringSection } from "./MonitoringSection";
import { PasswordForm } from "./PasswordForm";
import { SignOutFooter } from "./SignOutFooter";
import { Section, localDate } from "./profileParts";

export function ProfileScreen() {
  const { user } = useAuth();
  const shell = useShellMode();
  return (
    <div className="acc-profile">
      {shell === "desktop" ? (
        <Link to="/" className="acc-back">
          <ArrowLeft size={16} aria-hidden="true" /> Back to tasks
        </Link>
      ) : null}
      <h1>Profile</h1>
      <Section title="Account">
        <div className="acc-row">
          <span>Email</span>
          <span>{user?.email}</span>
        </div>
        <div className="acc-row">
          <span>Joined</span>
          <span>{localDate(user?.created_at)}</span>
        </div>
      </Section>
      <Section title="Display name">
        <DisplayNameForm />
      </Section>
      <Section title="Change password">
        <PasswordForm />
      </Section>
      <MonitoringSection />
      <Section title="What Perlune keeps">
        <PrivacySection />
      </Section>
      <Section title="Nudges and conversation">
        <div className="acc-stack">
          <ReadAloudSwitch />
          <QuietHoursSetting />
          <TimeZoneSetting />
        </div>
      </Section>
      <DataSection />
      <SupportSection />
      <Section title="Delete account">
        <p>Permanently delete your account and everything in it.</p>
        <DeleteAccountButton />
      </Section>
      <SignOutFooter />
    </div>
  );
}
